// Helpers of the sign-in forms: a message at the field it concerns, the
// show-password toggle, and whether a password field may stay empty.
(function (root) {
  'use strict';

  var QH = root.QH;
  var el = QH.dom.el;

  // A message at the field it concerns, announced with the field.
  // action: optional {label, run} shown as a link after the text.
  function fieldError(input, text, action) {
    var id = input.id + '-error';
    var p = document.getElementById(id);
    var anchor = input.closest('.pw, .inline') || input;
    if (!p) {
      p = el('p', { class: 'field-error', id: id, role: 'alert' });
      anchor.parentNode.insertBefore(p, anchor.nextSibling);
    }
    QH.dom.clear(p);
    p.hidden = !text;
    if (text) {
      p.appendChild(document.createTextNode(text));
      if (action) {
        p.appendChild(document.createTextNode(' '));
        p.appendChild(el('button', { type: 'button', class: 'link', text: action.label, onclick: action.run }));
      }
      input.setAttribute('aria-invalid', 'true');
      input.setAttribute('aria-describedby', id);
      p.scrollIntoView({ block: 'nearest' });
    } else {
      input.removeAttribute('aria-invalid');
      input.removeAttribute('aria-describedby');
    }
  }

  function clearFieldErrors(scope) {
    Array.prototype.forEach.call(scope.querySelectorAll('[aria-invalid]'), function (input) { fieldError(input, ''); });
  }

  function showPassword(button, show) {
    var input = document.getElementById(button.getAttribute('aria-controls'));
    input.type = show ? 'text' : 'password';
    button.textContent = show ? 'Verbergen' : 'Anzeigen';
    button.setAttribute('aria-pressed', show ? 'true' : 'false');
  }

  // The password field may stay empty only when the keychain holds one
  // (the field's placeholder says so then).
  function missingPassword(input) { return !input.value && !input.placeholder; }

  QH.forms = { fieldError: fieldError, clearFieldErrors: clearFieldErrors, showPassword: showPassword,
    missingPassword: missingPassword };
})(this);
