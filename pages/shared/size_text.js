// A size as both pages write it: whole bytes below 1 KB, else KB, MB, GB or TB of 1024 with one
// decimal below 10, and a decimal comma in Vietnamese. In the phone page's older JavaScript,
// since it runs there too.
function sizeText(bytes, lang) {
  var n = Number(bytes) || 0;
  // Whole bytes: a slow speed is a fraction and would print all its digits.
  if (n < 1024) return Math.round(n) + ' B';
  var units = ['KB', 'MB', 'GB', 'TB'];
  var unit = 0;
  n /= 1024;
  while (n >= 1024 && unit < units.length - 1) { n /= 1024; unit++; }
  var text = n < 10 ? n.toFixed(1) : String(Math.round(n));
  if (lang === 'vi') text = text.replace('.', ',');
  return text + ' ' + units[unit];
}
