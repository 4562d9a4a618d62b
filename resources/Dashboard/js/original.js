// "Original anzeigen": the message's text as the core reads it again from its
// mailbox or file, shown in a dialog as plain text (never as markup), with the
// deadline sentence marked and scrolled into view. Apple Mail messages are
// opened in Apple Mail instead. The text is kept only while the dialog shows it.
(function (root) {
  'use strict';

  var QH = root.QH;
  var el = QH.dom.el;
  var W = QH.wording;
  var app = null;
  var shown = 0; // the request whose answer the dialog waits for
  var opener = null; // where the focus goes back to when the dialog closes

  function $(id) { return document.getElementById(id); }

  function setError(code) {
    var p = $('original-dialog').querySelector('.form-error');
    p.textContent = code ? W.codeText(code) : '';
    p.hidden = !code;
  }

  function setLoading(on) {
    var dialog = $('original-dialog');
    $('original-status').hidden = !on;
    $('original-status').textContent = on ? 'Das Original wird geladen …' : '';
    if (on) dialog.setAttribute('aria-busy', 'true'); else dialog.removeAttribute('aria-busy');
  }

  // The text as text nodes, the deadline sentence in a mark.
  function fill(text, evidence) {
    var box = $('original-text');
    QH.dom.clear(box);
    var range = QH.evidence.locate(text, evidence);
    if (!range) {
      box.textContent = text;
      return null;
    }
    var mark = el('mark', { class: 'original-mark', text: text.slice(range[0], range[1]) });
    box.appendChild(document.createTextNode(text.slice(0, range[0])));
    box.appendChild(mark);
    box.appendChild(document.createTextNode(text.slice(range[1])));
    return mark;
  }

  function openInMail(messageId, button) {
    return QH.dom.whileBusy(button, app.bridge.request('open_in_mail', { messageId: messageId }));
  }

  function mailFailed(code) {
    QH.dom.toast('Das Original konnte nicht geöffnet werden. ' + W.codeText(code), { error: true, group: 'original' });
  }

  // Apple Mail messages: asked for their Message-ID, then opened in Mail.
  function showInMail(record, button) {
    var seq = ++shown;
    QH.dom.whileBusy(button, app.bridge.request('message_original', { id: record.id })).then(function (res) {
      if (seq !== shown) return;
      if (!res.ok) { mailFailed(res.code); return; }
      if (!res.data || typeof res.data.messageId !== 'string') { mailFailed('internal'); return; }
      openInMail(res.data.messageId, button).then(function (opened) { if (!opened.ok) mailFailed(opened.code); });
    });
  }

  function show(record, button) {
    var account = app.view().accountsById.get(record.account);
    if (account && account.provider === 'apple') { showInMail(record, button); return; }
    var dialog = $('original-dialog');
    var seq = ++shown;
    opener = document.activeElement;
    $('original-subject').textContent = record.subject || '(ohne Betreff)';
    QH.dom.clear($('original-text'));
    $('original-text').hidden = true;
    $('original-jump').hidden = true;
    setError(null);
    setLoading(true);
    if (!dialog.open) dialog.showModal();
    dialog.querySelector('[data-close]').focus();
    app.bridge.request('message_original', { id: record.id }).then(function (res) {
      if (seq !== shown || !dialog.open) return;
      setLoading(false);
      if (!res.ok) { setError(res.code); return; }
      var data = res.data || {};
      if (typeof data.messageId === 'string' && typeof data.text !== 'string') {
        // A message that lives in Apple Mail: Mail shows it.
        openInMail(data.messageId, null).then(function (opened) {
          if (seq !== shown) return;
          if (opened.ok) dialog.close(); else setError(opened.code);
        });
        return;
      }
      if (typeof data.text !== 'string') { setError('internal'); return; }
      $('original-text').hidden = false;
      var mark = fill(data.text, record.evidence);
      $('original-jump').hidden = !mark;
      if (mark) mark.scrollIntoView({ block: 'center' });
      else $('original-text').scrollTop = 0;
      $('original-text').focus({ preventScroll: true });
    });
  }

  function init(appApi) {
    app = appApi;
    var dialog = $('original-dialog');
    // Closing forgets the text: it is never kept.
    dialog.addEventListener('close', function () {
      shown++;
      QH.dom.clear($('original-text'));
      setLoading(false);
      // The brief's row may have been drawn again meanwhile: then its new one.
      var back = opener && opener.isConnected ? opener : document.querySelector('#list .row.selected .row-open');
      if (back && typeof back.focus === 'function') back.focus();
      opener = null;
    });
    $('original-jump').addEventListener('click', function () {
      var mark = $('original-text').querySelector('mark');
      if (mark) mark.scrollIntoView({ block: 'center' });
    });
  }

  QH.original = { init: init, show: show };
})(this);
