import qrcode from 'qrcode-generator';
import { useMemo } from 'preact/hooks';

const dark = '#11100e';
const light = '#f4efe5';

// The symbol as vector elements (no script, no inline markup), one unit per
// module and no quiet zone: the light tile around it gives the margin.
export function QrCode({ text, label }: { text: string; label: string }) {
  const symbol = useMemo(() => {
    const code = qrcode(0, 'M');
    code.addData(text, 'Byte');
    code.make();
    const count = code.getModuleCount();
    let path = '';
    for (let row = 0; row < count; row += 1) {
      for (let col = 0; col < count; col += 1) {
        if (code.isDark(row, col)) path += `M${col} ${row}h1v1h-1z`;
      }
    }
    return { count, path };
  }, [text]);
  return (
    <div class="qr-tile">
      <svg
        class="qr-code"
        role="img"
        aria-label={label}
        width="106"
        height="106"
        viewBox={`0 0 ${symbol.count} ${symbol.count}`}
        shape-rendering="crispEdges"
        data-modules={symbol.count}
      >
        <rect width={symbol.count} height={symbol.count} fill={light} />
        <path d={symbol.path} fill={dark} />
      </svg>
    </div>
  );
}
