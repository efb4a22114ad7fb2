import { showInvisibleCharacters } from '../visible_controls';

// Names from outside (files, folders, crumbs) may carry bidirectional,
// invisible or control characters: isolated, they cannot reorder the text
// around the name, and shown as marks, they cannot hide or reorder any part
// of the name itself.
export function UntrustedName({ name }: { name: string }) {
  return <bdi class="untrusted-name">{showInvisibleCharacters(name)}</bdi>;
}
