// The page runs over plain HTTP on the LAN, outside a secure context, so
// crypto.randomUUID is missing; getRandomValues is available everywhere.
export function newItemId(): string {
  const words = crypto.getRandomValues(new Uint32Array(4));
  return Array.from(words, (word) => word.toString(16).padStart(8, '0')).join('');
}
