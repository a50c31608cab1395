// Every string of the phone page in Vietnamese, by key (strings.en.js has the same keys).
var STRINGS_VI = {
  from: 'từ', upH: 'Gửi lên máy tính', upBtn: 'Chọn file gửi lên máy tính', dlH: 'Tải về điện thoại',
  loading: 'Đang tải…', none: 'Máy tính chưa chọn file nào để gửi.', folder: 'Thư mục', dl: 'Tải',
  lost: 'Mất kết nối với máy tính. Đang thử lại…', net: 'Mất kết nối', timeout: 'Quá thời gian',
  retrying: 'Đang thử lại…', waiting: 'Đang chờ…', done: 'Đã gửi xong', there: 'Máy tính đã có file này', err: 'Lỗi: ',
  waitPc: 'Đang chờ kết nối lại với máy tính…', resume: 'Chọn lại đúng file này để gửi tiếp',
  // Who gets in.
  gateWait: 'Đang chờ {pc} cho phép điện thoại này', gateCode: 'Mã:',
  gateHint: 'Máy tính hiện đúng mã này bên cạnh điện thoại.', gateRefused: 'Máy tính đã từ chối điện thoại này.',
  gateBusy: 'Nhiều điện thoại đang xin vào cùng lúc. Đang thử lại…',
  recvOnly: 'Liên kết này chỉ để gửi file và văn bản tới máy tính.',
  unreadable: 'Điện thoại không đọc được file này, hãy chọn lại',
  linkEnded: 'Liên kết này đã hết hạn. Hãy quét mã mới trên máy tính.',
  diskFull: 'Ổ đĩa của máy tính đã đầy (còn trống {free}). Hãy giải phóng dung lượng rồi thử lại',
  writeFailed: 'Máy tính không ghi được tệp này', saveFailed: 'Máy tính không lưu được tệp này',
  retryBtn: 'Thử lại',
  damaged: 'Dữ liệu đến máy tính bị hỏng nhiều lần',
  unconfirmed: 'Máy tính không xác nhận đã lưu tệp này',
  // Texts.
  txH: 'Gửi văn bản', txSend: 'Gửi văn bản', txPlace: 'Dán liên kết, mật khẩu Wi-Fi, địa chỉ…', txSent: 'Đã gửi',
  txEmpty: 'Chưa nhập nội dung', txLong: 'Văn bản quá dài (tối đa 64 KB)', copy: 'Sao chép', copied: 'Đã sao chép',
  copyHand: 'Đã chọn sẵn văn bản, hãy sao chép bằng tay', open: 'Mở', fromPc: 'Từ máy tính'
};
