import { useFileDrop } from '../drop';

// The Rename panel's area. It holds the window's drop subscription while it is shown; what the
// dropped paths become is the file list's business.
export function RenamePanel() {
  useFileDrop(() => undefined);
  return <div class="rename-panel" data-panel="rename" />;
}
