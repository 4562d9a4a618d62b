// Small DOM helpers. Text from messages and servers only ever goes in as
// text nodes or attribute values, never as markup.
(function (root) {
  'use strict';

  // el('button', {class: 'btn', type: 'button', text: 'OK', onclick: fn}, [children])
  function el(tag, props, children) {
    var node = document.createElement(tag);
    if (props) {
      Object.keys(props).forEach(function (k) {
        var v = props[k];
        if (v === undefined || v === null || v === false) return;
        if (k === 'text') node.textContent = v;
        else if (k.slice(0, 2) === 'on') node.addEventListener(k.slice(2), v);
        else if (k === 'hidden') node.hidden = true;
        else node.setAttribute(k === 'className' ? 'class' : k, v === true ? '' : String(v));
      });
    }
    (children || []).forEach(function (c) {
      if (c === null || c === undefined || c === false) return;
      node.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    });
    return node;
  }

  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }

  // Marks a control busy while a request runs: disabled, aria-busy and a
  // spinner. Returns the promise's result.
  function whileBusy(button, promise) {
    if (!button) return promise;
    button.disabled = true;
    button.setAttribute('aria-busy', 'true');
    button.classList.add('busy');
    return promise.then(function (result) {
      button.disabled = false;
      button.removeAttribute('aria-busy');
      button.classList.remove('busy');
      return result;
    });
  }

  var toastBox = null;
  // A short message at the bottom; optional action button; errors are
  // announced at once (role alert). opts: {error, action: {label, run},
  // lines: further lines, sticky: stays until dismissed, group: a new toast
  // of the same group takes the place of the old one}.
  function toast(text, opts) {
    var o = opts || {};
    toastBox = toastBox || document.getElementById('toasts');
    var body = el('div', { class: 'toast-body' }, [el('span', { class: 'toast-text', text: text })]);
    if (o.lines && o.lines.length) {
      body.appendChild(el('ul', { class: 'toast-lines' }, o.lines.map(function (l) { return el('li', { text: l }); })));
    }
    var node = el('div', { class: 'toast' + (o.error ? ' error' : '') + (o.sticky ? ' sticky' : ''),
      role: o.error ? 'alert' : 'status', 'data-group': o.group || null }, [body]);
    function close() { if (node.parentNode) node.parentNode.removeChild(node); }
    if (o.action) {
      node.appendChild(el('button', { type: 'button', class: 'btn small', text: o.action.label,
        onclick: function () { close(); o.action.run(); } }));
    }
    node.appendChild(el('button', { type: 'button', class: 'btn icon small ghost', 'aria-label': 'Meldung schließen',
      title: 'Schließen', text: '×', onclick: close }));
    if (o.group) {
      Array.prototype.slice.call(toastBox.querySelectorAll('.toast[data-group="' + o.group + '"]'))
        .forEach(function (n) { toastBox.removeChild(n); });
    }
    while (toastBox.children.length >= 3) {
      var oldest = toastBox.querySelector('.toast:not(.sticky)') || toastBox.firstChild;
      toastBox.removeChild(oldest);
    }
    toastBox.appendChild(node);
    if (!o.sticky) setTimeout(close, o.error ? 10000 : 6000);
    return node;
  }

  // Display name and address of a From header such as 'Name <a@b>'.
  function splitSender(sender) {
    var m = /^\s*(.*?)\s*<([^<>]*)>\s*$/.exec(sender || '');
    var name = m && m[1].replace(/^"(.*)"$/, '$1').trim();
    if (m && name) return { name: name, address: m[2] };
    if (m) return { name: m[2], address: m[2] };
    return { name: sender || 'Unbekannter Absender', address: '' };
  }

  var api = { el: el, clear: clear, whileBusy: whileBusy, toast: toast, splitSender: splitSender };
  (root.QH = root.QH || {}).dom = api;
})(this);
