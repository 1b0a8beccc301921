export function SubtitlesPanel() {
  return <section class="subtitles-panel" data-panel="subtitles" />;
}
