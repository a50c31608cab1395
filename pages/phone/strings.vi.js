// Every string of the phone page in Vietnamese, by key (strings.en.js has the same keys).
var STRINGS_VI = {
  from: 'từ', upH: 'Gửi lên máy tính', upBtn: '＋ Chọn file gửi lên máy tính', dlH: 'Tải về điện thoại',
  loading: 'Đang tải…', none: 'Máy tính chưa chọn file nào để gửi.', folder: 'Thư mục', dl: 'Tải',
  lost: 'Mất kết nối với máy tính. Đang thử lại…', net: 'Mất kết nối', timeout: 'Quá thời gian',
  retrying: 'Đang thử lại…', waiting: 'Đang chờ…', done: 'Đã gửi xong', there: 'Máy tính đã có file này', err: 'Lỗi: ',
  waitPc: 'Đang chờ kết nối lại với máy tính…', resume: 'Chọn lại đúng file này để gửi tiếp',
  unreadable: 'Điện thoại không đọc được file này, hãy chọn lại',
  damaged: 'Dữ liệu đến máy tính bị hỏng nhiều lần',
  // Texts.
  txH: 'Gửi chữ', txSend: 'Gửi chữ', txPlace: 'Dán link, mật khẩu Wi-Fi, địa chỉ…', txSent: 'Đã gửi',
  txEmpty: 'Chưa có chữ nào để gửi', txLong: 'Đoạn chữ dài quá 64 KiB', copy: 'Copy', copied: 'Đã copy',
  copyHand: 'Đã chọn sẵn chữ, hãy copy bằng tay', open: 'Mở', fromPc: 'Từ máy tính'
};
