// Receiving with the window closed: the two options of the receive view, shown where the
// desktop can show the program's icon, and the question the program asks once, the first time
// the window closes after phones came (offerBackground, called by the program).

const background = (state) => (state.background && typeof state.background === 'object' ? state.background : {});

function drawBackground(state) {
  const b = background(state);
  $('bg').hidden = b.tray !== true;
  if (document.activeElement !== $('bgKeep')) $('bgKeep').checked = b.keep === true;
  if (document.activeElement !== $('bgSession')) $('bgSession').checked = b.session === true;
}

function openOffer() {
  $('offer').hidden = false;
  $('offerKeep').focus();
}

// The answer is kept, then the window closes as it says.
function answerOffer(keep) {
  $('offer').hidden = true;
  post('background?keep=' + (keep ? 1 : 0) + '&close=1');
}

$('bgKeep').addEventListener('change', (e) => post('background?keep=' + (e.target.checked ? 1 : 0)));
$('bgSession').addEventListener('change', (e) => post('background?session=' + (e.target.checked ? 1 : 0)));
$('offerKeep').addEventListener('click', () => answerOffer(true));
$('offerQuit').addEventListener('click', () => answerOffer(false));
// Escape leaves the window open and the question for the next close.
document.addEventListener('keydown', (e) => {
  if ($('offer').hidden) return;
  if (e.key === 'Escape') $('offer').hidden = true;
  if (e.key === 'Tab') {
    e.preventDefault();
    (document.activeElement === $('offerKeep') ? $('offerQuit') : $('offerKeep')).focus();
  }
});
