// Names from outside (files, folders, crumbs) may carry bidirectional
// characters; isolating them keeps them from reordering the text around.
export function UntrustedName({ name }: { name: string }) {
  return <bdi class="untrusted-name">{name}</bdi>;
}
