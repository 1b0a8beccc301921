// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { dialogKeyAction, keyName, type DialogKeyAction, type DialogKeyPress } from '../../src/dialog_keys';

const press = (extra: Partial<DialogKeyPress>): DialogKeyPress => ({
  key: 'Tab',
  shiftKey: false,
  busy: false,
  focused: 0,
  controls: 3,
  ...extra,
});

describe('keys in an open dialog', () => {
  it.each([
    ['Escape is Cancel or Close', { key: 'Escape' }, { kind: 'dismiss' }],
    ['Escape does nothing while Cancel or Close is disabled', { key: 'Escape', busy: true }, { kind: 'swallow' }],
    ['Escape from a text field of the dialog', { key: 'Escape', focused: 2 }, { kind: 'dismiss' }],
    ['Tab goes to the next control', { focused: 0 }, { kind: 'focus', index: 1 }],
    ['Tab from the last control goes round to the first', { focused: 2 }, { kind: 'focus', index: 0 }],
    ['Shift+Tab goes to the control before', { shiftKey: true, focused: 2 }, { kind: 'focus', index: 1 }],
    ['Shift+Tab from the first goes round to the last', { shiftKey: true, focused: 0 }, { kind: 'focus', index: 2 }],
    ['Tab from outside the controls (the card itself) starts at the first', { focused: -1 }, { kind: 'focus', index: 0 }],
    ['Shift+Tab from outside the controls starts at the last', { shiftKey: true, focused: -1 }, { kind: 'focus', index: 2 }],
    ['Tab while busy still moves among what is enabled', { busy: true, controls: 1, focused: 0 }, { kind: 'focus', index: 0 }],
    ['Tab with no control enabled stays in the dialog', { controls: 0, focused: -1 }, { kind: 'swallow' }],
    ['a focused control that went away counts as outside', { focused: 5 }, { kind: 'focus', index: 0 }],
    ['Enter goes to the focused control', { key: 'Enter' }, null],
    ['Space goes to the focused control', { key: ' ' }, null],
    ['a letter goes to a text field', { key: 'a' }, null],
  ] as [string, Partial<DialogKeyPress>, DialogKeyAction][])('%s', (_name, extra, action) => {
    expect(dialogKeyAction(press(extra))).toEqual(action);
  });
});

describe('key names', () => {
  it.each([
    ['Tab', 9, 'Tab'],
    ['Unidentified', 9, 'Tab'], // Shift+Tab as WebKitGTK reports it
    ['Unidentified', 0, 'Unidentified'],
    ['Escape', 27, 'Escape'],
    ['a', 65, 'a'],
  ] as [string, number, string][])('%s with key code %i is %s', (key, code, name) => {
    expect(keyName(key, code)).toBe(name);
  });
});
