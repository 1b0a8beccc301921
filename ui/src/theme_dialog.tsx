// SPDX-License-Identifier: GPL-3.0-or-later
// The theme dialog: five theme cards; a click applies a theme at once and asks the back end to
// remember it. It stays mounted with the sidebar, so a save still running when it is closed
// keeps the cards disabled on the next opening. The marked card is the theme in force, read at
// each render, so the dialog's first frame already marks it.

import { useState } from 'preact/hooks';
import { invoke } from './bridge';
import { Modal } from './modal';
import { appliedTheme, pickTheme, THEMES, type ThemeId } from './themes';

export function ThemeDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  // Also what re-renders the dialog after a pick, which changes the theme in force.
  const [saving, setSaving] = useState<ThemeId | null>(null);

  if (!open) return null;
  const selected = appliedTheme();

  const pick = (id: ThemeId) => {
    if (id === selected || saving !== null) return;
    setSaving(id);
    pickTheme(id);
    // A failed save shows nothing: the theme stays for this window, the choice is not kept.
    invoke('save_theme', { theme: id })
      .catch(() => undefined)
      .finally(() => setSaving(null));
  };

  return (
    <Modal label="Settings" cardClass="modal-card-compact" onDismiss={onClose}>
      <h2 class="modal-title">Settings</h2>
      <label class="modal-field-label">Theme</label>
      <p class="modal-subtitle">
        Pick a color theme for the whole app. Applies immediately and remembers your choice.
      </p>
      <div class="theme-grid">
        {THEMES.map((theme) => (
          <button
            key={theme.id}
            type="button"
            class={theme.id === selected ? 'theme-card selected' : 'theme-card'}
            title={theme.description}
            data-theme-id={theme.id}
            disabled={saving !== null}
            onClick={() => pick(theme.id)}
          >
            <span class="theme-swatch">
              {theme.swatch.map((colour) => (
                <span key={colour} class="theme-swatch-chip" style={{ background: colour }} />
              ))}
            </span>
            <span class="theme-card-name">{theme.name}</span>
            {theme.id === selected && <span class="theme-card-check">✓</span>}
          </button>
        ))}
      </div>
      <div class="modal-actions">
        <button type="button" class="action-button primary" onClick={onClose}>
          Done
        </button>
      </div>
    </Modal>
  );
}
