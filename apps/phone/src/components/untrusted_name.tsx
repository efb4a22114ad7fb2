import { showBidiControls } from '../visible_controls';

// Names from outside (files, folders, crumbs) may carry bidirectional
// characters: isolated, they cannot reorder the text around the name, and
// shown as marks, they cannot reorder the name itself.
export function UntrustedName({ name }: { name: string }) {
  return <bdi class="untrusted-name">{showBidiControls(name)}</bdi>;
}
