export function FilterPanel() {
  return <section class="filter-panel" data-panel="filter" />;
}
