// SPDX-License-Identifier: GPL-3.0-or-later
// Set by the page build (vite.config.ts).
declare const __OT_VERSION__: string;
