// The demo pages' one helper: a plugin's answer is shown right beside the
// button that asked for it, so it is seen where the user clicked.
function showAnswer(buttonId, text) {
  var id = buttonId + '-answer', out = document.getElementById(id);
  if (!out) {
    out = document.createElement('output');
    out.id = id;
    out.className = 'answer';
    document.getElementById(buttonId).insertAdjacentElement('afterend', out);
  }
  out.textContent = text;
}
// fn(answer, fail) runs on a click; answer(value) and fail(error) show
// what came back beside the button.
function onClick(buttonId, fn) {
  document.getElementById(buttonId).onclick = function () {
    showAnswer(buttonId, '…');
    fn(function (value) { showAnswer(buttonId, 'answered ' + JSON.stringify(value)); },
       function (error) { showAnswer(buttonId, 'failed: ' + JSON.stringify(error)); });
  };
}
