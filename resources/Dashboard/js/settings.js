// The settings in the accounts view: the switch "Benachrichtigungen" and the
// areas remembered per sender, each rule with its remove button.
(function (root) {
  'use strict';

  var QH = root.QH;
  var el = QH.dom.el;
  var W = QH.wording;
  var app = null;
  // The value of the switch while its request runs: shown over any state
  // that arrives before the answer.
  var pendingNotifications = null;

  function notificationsSwitch(view) {
    var on = pendingNotifications !== null ? pendingNotifications : view.notifications;
    var button = el('button', { type: 'button', class: 'switch', id: 'notify-switch', role: 'switch',
      'aria-checked': on ? 'true' : 'false', 'aria-labelledby': 'notify-label', 'aria-describedby': 'notify-hint',
      disabled: app.locked(), 'aria-busy': pendingNotifications !== null ? 'true' : null },
    [el('span', { class: 'switch-knob', 'aria-hidden': 'true' })]);
    // While its request runs the switch keeps the focus but takes no click.
    button.addEventListener('click', function () {
      if (pendingNotifications !== null) return;
      var want = button.getAttribute('aria-checked') !== 'true';
      pendingNotifications = want;
      app.rerender();
      app.bridge.request('notifications_set', { enabled: want }).then(function (res) {
        pendingNotifications = null;
        if (!res.ok) {
          QH.dom.toast('Die Einstellung wurde nicht gespeichert. ' + W.codeText(res.code), { error: true, group: 'settings' });
        }
        app.rerender();
      });
    });
    return el('div', { class: 'setting' }, [
      el('div', { class: 'setting-text' }, [
        el('span', { class: 'setting-label', id: 'notify-label', text: 'Benachrichtigungen' }),
        el('span', { class: 'setting-hint', id: 'notify-hint',
          text: 'Meldet neue dringende E-Mails und einmal am Tag die Fristen, die morgen fällig sind.' })]),
      button]);
  }

  // The rule being removed: its button keeps the focus (it is not disabled)
  // until the list is drawn without it.
  var removing = new Set();

  function removeRule(rule, button) {
    if (removing.has(rule.address)) return;
    removing.add(rule.address);
    button.setAttribute('aria-busy', 'true');
    button.classList.add('busy');
    app.bridge.request('sender_area_remove', { sender: rule.address }).then(function (res) {
      removing.delete(rule.address);
      button.removeAttribute('aria-busy');
      button.classList.remove('busy');
      if (!res.ok) {
        QH.dom.toast('Die Regel wurde nicht entfernt. ' + W.codeText(res.code), { error: true, group: 'settings' });
        return;
      }
      QH.dom.toast('Regel für ' + rule.address + ' entfernt.', { group: 'settings' });
    });
  }

  function rulesList(view) {
    var rules = QH.model.senderRules(view.senderAreas);
    if (!rules.length) {
      return el('p', { class: 'acc-sub rules-empty',
        text: 'Noch keine Regel. Wähle bei einer Nachricht einen Bereich und dann „Immer für diesen Absender“.' });
    }
    return el('ul', { class: 'rules', 'aria-labelledby': 'rules-title' }, rules.map(function (rule) {
      var busy = removing.has(rule.address);
      var remove = el('button', { type: 'button', class: 'btn small danger-text' + (busy ? ' busy' : ''), text: 'Entfernen',
        'aria-label': 'Regel für ' + rule.address + ' entfernen', disabled: app.locked(), 'aria-busy': busy ? 'true' : null });
      remove.addEventListener('click', function () { removeRule(rule, remove); });
      return el('li', { class: 'rule', 'data-rule': rule.address }, [
        el('span', { class: 'rule-address', text: rule.address }),
        el('span', { class: 'rule-arrow', 'aria-hidden': 'true', text: '→' }),
        el('span', { class: 'rule-area' }, [el('span', { class: 'sr-only', text: 'Bereich ' }), W.areaLabel(rule.area)]),
        remove]);
    }));
  }

  // Which rule's button (or the switch) has the focus, taken before the
  // view is redrawn.
  function capture(container) {
    var active = document.activeElement;
    if (active && active.id === 'notify-switch' && container.contains(active)) return { switch: true };
    var item = active && container.contains(active) && active.closest('[data-rule]');
    if (!item) return null;
    var items = Array.prototype.slice.call(container.querySelectorAll('[data-rule]'));
    return { address: item.getAttribute('data-rule'), index: items.indexOf(item) };
  }

  // Appends the settings to the accounts view. Focus on a rule's button
  // moves to the next rule's (or the list's title) when the rule is gone.
  function render(container, view, focusedRule) {
    container.appendChild(el('h2', { class: 'section-title', text: 'Einstellungen' }));
    if (view.notifications !== null) container.appendChild(notificationsSwitch(view));
    container.appendChild(el('h3', { class: 'subsection-title', id: 'rules-title', text: 'Bereiche nach Absender' }));
    var list = rulesList(view);
    container.appendChild(list);
    if (focusedRule && focusedRule.switch) {
      var again = document.getElementById('notify-switch');
      if (again) again.focus();
    } else if (focusedRule) {
      var nodes = list.querySelectorAll('[data-rule] button');
      var same = Array.prototype.filter.call(nodes, function (b) {
        return b.parentNode.getAttribute('data-rule') === focusedRule.address;
      })[0];
      var target = same || nodes[Math.min(focusedRule.index, nodes.length - 1)] || null;
      if (target) target.focus();
      else { var title = document.getElementById('rules-title'); title.tabIndex = -1; title.focus(); }
    }
  }

  function init(appApi) { app = appApi; }

  QH.settings = { init: init, render: render, capture: capture };
})(this);
