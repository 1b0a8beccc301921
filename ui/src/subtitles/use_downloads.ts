// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads: every download in flight, so one row's button cannot start a second download of its
// file against the daily quota.

import { useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { cutRemoteText } from '../shared';
import { downloadLanguage, savedMessage, TEXTS } from './subtitles_model';
import type { Video } from './use_search';
import type { SubtitleResult } from '../contract';

export function useDownloads(
  video: Video | null,
  language: string,
  show: (text: string) => void,
  showFailure: (text: string) => void,
) {
  const [downloading, setDownloading] = useState<ReadonlySet<number>>(new Set());
  const downloadingRef = useRef(new Set<number>());

  const download = async (result: SubtitleResult) => {
    if (!video) {
      show(TEXTS.loadFirst);
      return;
    }
    const id = result.fileId;
    if (downloadingRef.current.has(id)) return;
    downloadingRef.current.add(id);
    setDownloading(new Set(downloadingRef.current));
    try {
      const outcome = await invoke('download_subtitle', {
        fileId: id,
        videoPath: video.path,
        language: downloadLanguage(result, language),
      });
      show(savedMessage(outcome));
    } catch (reason) {
      showFailure(cutRemoteText(errorText(reason)));
    } finally {
      downloadingRef.current.delete(id);
      setDownloading(new Set(downloadingRef.current));
    }
  };

  return { downloading, download };
}
