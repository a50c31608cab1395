// The copy command of the document, within the click or tap: the way that works where the page
// has no clipboard API (a phone on plain HTTP) or the API refuses. True only when the browser
// says the copy was made. In the phone page's older JavaScript, since it runs there too.
function copyWithCommand(text) {
  var field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.setAttribute('aria-hidden', 'true');
  // Out of sight but selectable on a page that selects nothing, and 16 px so that a phone does
  // not zoom in to it.
  field.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;padding:0;border:0;opacity:0;' +
    'font-size:16px;pointer-events:none;user-select:text;-webkit-user-select:text';
  document.body.appendChild(field);
  var copied = false;
  try {
    field.focus({ preventScroll: true });
    field.select();
    field.setSelectionRange(0, text.length);
    copied = document.execCommand('copy') === true;
  } catch (e) { copied = false; }
  document.body.removeChild(field);
  return copied;
}
