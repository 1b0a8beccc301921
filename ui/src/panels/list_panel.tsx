export function ListPanel() {
  return <section class="list-panel" data-panel="list" />;
}
