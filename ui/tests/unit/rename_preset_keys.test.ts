// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { isTextField, presetSlotForKey, type DigitKeyPress, type ElementLike } from '../../src/rename/preset_keys';

const body: ElementLike = { tagName: 'BODY' };
const button: ElementLike = { tagName: 'BUTTON' };
const press = (extra: Partial<DigitKeyPress>): DigitKeyPress => ({
  key: '3',
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  target: body,
  focused: body,
  dialogOpen: false,
  ...extra,
});

describe('digit keys', () => {
  it.each([
    ['a plain digit', {}, '3'],
    ['1 and 9 are slots', { key: '9' }, '9'],
    ['0 is no slot', { key: '0' }, null],
    ['a letter', { key: 'a' }, null],
    ['a keypad name', { key: 'Digit3' }, null],
    ['Ctrl', { ctrlKey: true }, null],
    ['Alt', { altKey: true }, null],
    ['Meta', { metaKey: true }, null],
    ['aimed at a button', { target: button, focused: button }, '3'],
    ['aimed at the naming scheme field', { target: { tagName: 'INPUT', type: 'text' } }, null],
    ['aimed at a masked field', { target: { tagName: 'INPUT', type: 'password' } }, null],
    ['aimed at a text area', { target: { tagName: 'TEXTAREA' } }, null],
    ['aimed at an editable element', { target: { tagName: 'DIV', isContentEditable: true } }, null],
    ['aimed at a checkbox', { target: { tagName: 'input', type: 'checkbox' } }, '3'],
    ['a text field has the focus though the press went elsewhere', { focused: { tagName: 'INPUT' } }, null],
    ['a dialog is open (any of the panel, or the theme dialog)', { dialogOpen: true }, null],
  ] as [string, Partial<DigitKeyPress>, string | null][])('%s', (_name, extra, slot) => {
    expect(presetSlotForKey(press(extra))).toBe(slot);
  });

  it.each([
    [null, false],
    [{ tagName: 'INPUT' }, true],
    [{ tagName: 'input', type: 'search' }, true],
    [{ tagName: 'INPUT', type: 'radio' }, false],
    [{ tagName: 'SELECT' }, false],
  ] as [ElementLike | null, boolean][])('text field %o', (el, field) => expect(isTextField(el)).toBe(field));
});
