export function SfvPanel() {
  return <section class="sfv-panel" data-panel="sfv" />;
}
