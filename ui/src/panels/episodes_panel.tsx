export function EpisodesPanel() {
  return <section class="episodes-panel" data-panel="episodes" />;
}
