// A control is never disabled while its own action runs: a disabled control loses the keyboard
// focus to the page, and a keyboard or screen-reader user has to find the way back. A button waits
// as a BusyButton (`busy={…}`: focusable, aria-disabled, presses ignored); a field is read-only and
// aria-disabled meanwhile. `disabled` stays for what the user cannot do at all for now (an empty
// field's Add, a running server's Delete).

// The controls that hold the focus, and the fieldset that disables all of its own.
const CONTROLS = new Set(['button', 'input', 'select', 'textarea', 'fieldset']);

// Names of a state, not of an action under way, though they end in "ing".
const NOT_BUSY = new Set(['running', 'string', 'thing', 'setting', 'settings', 'missing', 'heading', 'pending']);

/** Whether a name (a variable's, a property's or a string compared) says that an action is under way. */
export function namesBusy(name) {
  if (name === 'busy' || /Busy$/.test(name)) return true;
  if (NOT_BUSY.has(name)) return false;
  // "saving", "state === 'sending'", "compatibility.fullCheckRunning", "updating.has(file)".
  return /^[a-z]+ing$/.test(name) || /[a-z]Running$/.test(name);
}

/** The busy names read in an expression (a member's object is looked into as well, its property named). */
function busyNames(node, found = []) {
  if (!node || typeof node !== 'object') return found;
  switch (node.type) {
    case 'Identifier':
      if (namesBusy(node.name)) found.push(node.name);
      return found;
    case 'MemberExpression':
      if (!node.computed && node.property.type === 'Identifier' && namesBusy(node.property.name)) found.push(node.property.name);
      return busyNames(node.object, found);
    case 'Literal':
      if (typeof node.value === 'string' && namesBusy(node.value)) found.push(`'${node.value}'`);
      return found;
    case 'CallExpression':
      busyNames(node.callee, found);
      node.arguments.forEach((a) => busyNames(a, found));
      return found;
    case 'ArrowFunctionExpression':
    case 'FunctionExpression':
      return found;
    default:
      for (const key of ['left', 'right', 'argument', 'test', 'consequent', 'alternate', 'expression', 'expressions'])
        [node[key]].flat().forEach((n) => busyNames(n, found));
      return found;
  }
}

/** The element's name when it is a control or a button component (`BusyButton`, `CopyButton`), else null. */
function controlName(opening) {
  const name = opening.name;
  if (name.type === 'JSXIdentifier') return CONTROLS.has(name.name) || /Button$/.test(name.name) ? name.name : null;
  if (name.type === 'JSXMemberExpression' && /Button$/.test(name.property.name)) return name.property.name;
  return null;
}

export const busyDisabled = {
  meta: {
    type: 'problem',
    schema: [],
    messages: {
      button:
        '<{{element}}> is disabled while its action runs ({{names}}): it would drop the focus to the page. Use BusyButton with busy={…} (ui/BusyButton.tsx).',
      field:
        '<{{element}}> is disabled while an action runs ({{names}}): it would drop the focus to the page. Make it readOnly and aria-disabled meanwhile.',
    },
  },
  create(context) {
    return {
      JSXAttribute(node) {
        if (node.name.type !== 'JSXIdentifier' || node.name.name !== 'disabled') return;
        const element = controlName(node.parent);
        if (!element || node.value?.type !== 'JSXExpressionContainer') return;
        const names = [...new Set(busyNames(node.value.expression))];
        if (names.length === 0) return;
        const field = ['input', 'select', 'textarea'].includes(element);
        context.report({ node, messageId: field ? 'field' : 'button', data: { element, names: names.join(', ') } });
      },
    };
  },
};
