// SPDX-License-Identifier: GPL-3.0-or-later
// A segmented choice: one button per option, the chosen one marked `selected`.

export function Segmented<T extends string>({
  label,
  options,
  value,
  disabled = false,
  optionClass,
  onChange,
}: {
  label: string;
  options: readonly { value: T; text: string }[];
  value: T;
  disabled?: boolean;
  optionClass?: (value: T) => string;
  onChange: (value: T) => void;
}) {
  return (
    <div class="action-segmented" role="radiogroup" aria-label={label}>
      {options.map((option) => {
        const extra = optionClass?.(option.value);
        const classes = ['action-segmented-option', extra, option.value === value ? 'selected' : ''].filter(Boolean);
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={option.value === value}
            class={classes.join(' ')}
            disabled={disabled}
            onClick={() => onChange(option.value)}
          >
            {option.text}
          </button>
        );
      })}
    </div>
  );
}
