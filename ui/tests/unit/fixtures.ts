// SPDX-License-Identifier: GPL-3.0-or-later
// Answers of the back end for the unit tables, with every field absent unless given.

import type { MediaProbe, ReleaseInfo } from '../../src/contract';


export const release = (fields: Partial<ReleaseInfo>): ReleaseInfo => ({
  resolution: null,
  source: null,
  videoCodec: null,
  audioCodec: null,
  group: null,
  ...fields,
});

export const probe = (fields: Partial<MediaProbe>): MediaProbe => ({
  width: null,
  height: null,
  frameRate: null,
  videoCodec: null,
  audioCodec: null,
  container: null,
  resolution: null,
  duration: null,
  fileSize: '0 B',
  ...fields,
});
