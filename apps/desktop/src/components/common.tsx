import type { ComponentChildren } from 'preact';
import { visibleBidi } from '../bidi';

// Names from outside are text only, isolated from the text around them.
export function UntrustedName({ name, title }: { name: string; title?: boolean }) {
  const shown = visibleBidi(name);
  return (
    <bdi class="untrusted-name" title={title ? shown : undefined}>
      {shown}
    </bdi>
  );
}

export function Heading({ caption, title, description }: { caption: string; title: string; description: string }) {
  return (
    <header class="view-heading">
      <p class="caption">{caption}</p>
      <h1>{title}</h1>
      <p class="description">{description}</p>
    </header>
  );
}

export function EmptyState({ title, text }: { title: string; text: string }) {
  return (
    <div class="empty-state">
      <p class="empty-title">{title}</p>
      <p>{text}</p>
    </div>
  );
}

export function Panel({ class: className, children }: { class?: string; children: ComponentChildren }) {
  return <section class={`panel ${className ?? ''}`}>{children}</section>;
}

export function Switch({
  checked,
  disabled,
  label,
  onChange,
  onText,
  offText,
}: {
  checked: boolean;
  disabled?: boolean;
  label: string;
  onChange: (on: boolean) => void;
  onText: string;
  offText: string;
}) {
  return (
    <label class={`switch ${checked ? 'on' : ''}`}>
      <input
        type="checkbox"
        role="switch"
        checked={checked}
        disabled={disabled}
        aria-label={label}
        onChange={(event) => onChange((event.currentTarget as HTMLInputElement).checked)}
      />
      <span class="switch-track" aria-hidden="true" />
      <span class="switch-text">{checked ? onText : offText}</span>
    </label>
  );
}

export function Facts({ items }: { items: [string, ComponentChildren][] }) {
  return (
    <dl class="facts">
      {items.map(([term, value]) => (
        <div key={term}>
          <dt>{term}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
