import { useLayoutEffect, useRef } from 'preact/hooks';

interface Props {
  value: number;
  label: string;
  className?: string;
}

// The page's CSP forbids style attributes in markup; the fill width is set
// through the CSSOM instead.
export function ProgressBar({ value, label, className }: Props) {
  const fill = useRef<HTMLDivElement>(null);
  const clamped = Math.min(100, Math.max(0, value));
  useLayoutEffect(() => {
    fill.current?.style.setProperty('width', `${clamped}%`);
  }, [clamped]);
  return (
    <div
      class={`progress-track${className ? ` ${className}` : ''}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(clamped)}
    >
      <div class="progress-fill" ref={fill} />
    </div>
  );
}
