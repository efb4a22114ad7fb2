const byteUnits = ['B', 'KiB', 'MiB', 'GiB', 'TiB'] as const;

const wholeNumber = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 0 });
const oneDecimal = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 1 });

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  const index = Math.min(byteUnits.length - 1, Math.max(0, Math.floor(Math.log(n) / Math.log(1024))));
  const value = n / 1024 ** index;
  const format = index === 0 ? wholeNumber : oneDecimal;
  return `${format.format(value)} ${byteUnits[index]}`;
}

export function formatDuration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '–';
  if (seconds < 1) return '< 1 s';
  const t = Math.round(seconds);
  if (t < 60) return `${t} s`;
  const minutes = Math.floor(t / 60);
  const restSeconds = t % 60;
  if (minutes < 60) return restSeconds === 0 ? `${minutes} min` : `${minutes} min ${restSeconds} s`;
  const hours = Math.floor(minutes / 60);
  const restMinutes = minutes % 60;
  return restMinutes === 0 ? `${hours} h` : `${hours} h ${restMinutes} min`;
}

export function formatSpeed(bytesPerSecond: number | null): string {
  if (bytesPerSecond === null || !Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return '–';
  return `${formatBytes(bytesPerSecond)}/s`;
}

const listingDate = new Intl.DateTimeFormat('de-DE', { dateStyle: 'short', timeStyle: 'short' });

export function formatListingDate(modifiedAt: string): string {
  const date = new Date(modifiedAt);
  if (Number.isNaN(date.getTime())) return '';
  return listingDate.format(date);
}
