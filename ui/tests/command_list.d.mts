// SPDX-License-Identifier: GPL-3.0-or-later
export const COMMANDS_FILE: URL;
export function parseCommandList(text: string): Record<string, string[]>;
export function readCommandList(): Record<string, string[]>;
