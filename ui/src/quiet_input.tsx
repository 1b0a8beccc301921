// SPDX-License-Identifier: GPL-3.0-or-later
// A plain text input of a form whose text reaches the panel once the keys rest (use_quiet_field).

import { useQuietField } from './use_quiet_field';

export function QuietInput({
  id,
  placeholder,
  value,
  onValue,
}: {
  id: string;
  placeholder: string;
  value: string;
  onValue: (text: string) => void;
}) {
  const quiet = useQuietField(value, onValue);
  return (
    <input
      id={id}
      ref={quiet.ref}
      type="text"
      class="modal-text-input"
      placeholder={placeholder}
      onInput={quiet.onInput}
      onBlur={quiet.onBlur}
    />
  );
}
