import { visibleBidi } from '../bidi';
import { texts } from '../texts';

// Where a path is cut for its last segment: after the last separator that
// has a name behind it, so that "/home/Doku/" keeps "Doku/" whole.
export function lastSegmentStart(path: string): number {
  const named = path.replace(/[\\/]+$/u, '');
  return Math.max(named.lastIndexOf('/'), named.lastIndexOf('\\')) + 1;
}

// The folder's own name is what tells two shares apart: it always shows
// whole, and the folders before it give way, cut at their end. The keyboard
// reaches the path, which then shows whole; it is text throughout, so a
// screen reader reads all of it.
export function SharePath({ path }: { path: string }) {
  if (!path) return <span class="path">{texts.noFolder}</span>;
  const shown = visibleBidi(path);
  const cut = lastSegmentStart(path);
  return (
    <span class="path" tabIndex={0} title={shown}>
      <bdi class="untrusted-name path-text">
        <span class="path-head">{visibleBidi(path.slice(0, cut))}</span>
        <span class="path-tail">{visibleBidi(path.slice(cut))}</span>
      </bdi>
    </span>
  );
}
