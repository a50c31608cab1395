// Every string of the phone page in Vietnamese, by key (strings.en.js has the same keys).
var STRINGS_VI = {
  from: 'từ', upH: 'Gửi lên máy tính', upBtn: 'Chọn file gửi lên máy tính', dlH: 'Tải về điện thoại',
  upDir: 'Chọn thư mục gửi lên máy tính', dropHint: 'hoặc thả file và thư mục vào trang này',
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
  // A batch on its way; the announcements only a screen reader says.
  batchLeft: 'còn {size}', batchFailed: '{n} file chưa gửi được', seconds: '{n} giây', minutes: '{n} phút', hours: '{h} giờ {m} phút',
  doneFold: 'Đã gửi xong {n} file', doneClear: 'Xoá danh sách', moreShow: 'Còn {n} file nữa', moreHide: 'Thu gọn',
  sayStart: 'Đang gửi {name}', sayPart: '{name}: {percent}%', sayDone: 'Đã gửi xong {name}',
  unconfirmed: 'Máy tính không xác nhận đã lưu tệp này',
  // Texts.
  txFromH: 'Văn bản từ máy tính', txH: 'Gửi văn bản', txSend: 'Gửi văn bản', txPlace: 'Dán liên kết, mật khẩu Wi-Fi, địa chỉ…', txSent: 'Đã gửi',
  txEmpty: 'Chưa nhập nội dung', txLong: 'Văn bản quá dài (tối đa 64 KB)', copy: 'Sao chép', copied: 'Đã sao chép',
  copyHand: 'Đã chọn sẵn văn bản, hãy sao chép bằng tay', open: 'Mở', fromPc: 'Từ máy tính',
  // Several items at once, and inside a shared folder.
  chooseAll: 'Tất cả', choose: 'Chọn', getChosen: 'Tải {n} mục thành một file', look: 'Mở thư mục', back: 'Quay lại',
  more: 'Xem thêm', emptyFolder: 'Thư mục này trống.', cutList: 'Thư mục có nhiều mục hơn mức hiển thị được.'
};
