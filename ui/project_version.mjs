// SPDX-License-Identifier: GPL-3.0-or-later
// The product's version, as the project's CMakeLists.txt writes it once (`project(... VERSION x.y.z`).
import { readFileSync } from 'node:fs';

export function projectVersion() {
  const text = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found = /^project\([^)]*\bVERSION\s+(\d+\.\d+\.\d+)/m.exec(text);
  if (!found) throw new Error('CMakeLists.txt names no project version');
  return found[1];
}
