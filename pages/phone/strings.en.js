// Every string of the phone page in English, by key (strings.vi.js has the same keys).
var STRINGS_EN = {
  from: 'from', upH: 'Send to computer', upBtn: 'Choose files to send', dlH: 'Download to phone',
  upDir: 'Choose a folder to send', dropHint: 'or drop files and folders on this page',
  loading: 'Loading…', none: 'The computer has not shared any files yet.', folder: 'Folder', dl: 'Get',
  lost: 'Lost connection to the computer. Retrying…', net: 'Connection lost', timeout: 'Timed out',
  retrying: 'Retrying…', waiting: 'Waiting…', done: 'Sent', there: 'Already on the computer', err: 'Error: ',
  waitPc: 'Waiting for the computer…', resume: 'Choose the same file to continue',
  // Who gets in.
  gateWait: 'Waiting for {pc} to allow this phone', gateCode: 'Code:',
  gateHint: 'The computer shows the same code beside this phone.', gateRefused: 'The computer refused this phone.',
  gateBusy: 'Many phones are asking the computer at once. Trying again…',
  recvOnly: 'This link only sends files and texts to the computer.',
  unreadable: 'The phone could not read this file; choose it again',
  linkEnded: 'This link has ended. Scan the new code on the computer.',
  diskFull: "The computer's disk is full ({free} free). Make room on it, then retry",
  writeFailed: 'The computer could not store this file', saveFailed: 'The computer could not save this file',
  retryBtn: 'Retry',
  damaged: 'The bytes kept arriving damaged',
  // A batch on its way; the announcements only a screen reader says.
  batchLeft: '{size} left', batchFailed: '{n} not sent', seconds: '{n} s', minutes: '{n} min', hours: '{h} h {m} min',
  doneFold: '{n} sent', doneClear: 'Clear list', moreShow: '{n} more to send', moreHide: 'Show fewer',
  sayStart: 'Sending {name}', sayPart: '{name}: {percent}%', sayDone: '{name} sent',
  unconfirmed: 'The computer did not confirm that it stored this file',
  // Texts.
  txFromH: 'Texts from the computer', txH: 'Send text', txSend: 'Send text', txPlace: 'Paste a link, a Wi-Fi password, an address…', txSent: 'Sent',
  txEmpty: 'There is no text to send', txLong: 'The text is too long (64 KB at most)', copy: 'Copy', copied: 'Copied',
  copyHand: 'The text is selected: copy it by hand', open: 'Open', fromPc: 'From the computer',
  // Several items at once, and inside a shared folder.
  chooseAll: 'All', choose: 'Choose', getChosen: 'Get {n} as one file', look: 'Open folder', back: 'Back',
  more: 'Show more', emptyFolder: 'This folder is empty.', cutList: 'The folder holds more than can be shown.'
};
