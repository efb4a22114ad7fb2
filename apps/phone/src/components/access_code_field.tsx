import { useEffect, useRef } from 'preact/hooks';
import { acceptCodeEdit } from '../access_code';

// The access code as the PC shows it can be typed or pasted: separators go
// as they arrive, and the field holds at most eight characters besides.
// Focused on display, as the first thing to fill in.
export function AccessCodeField() {
  const input = useRef<HTMLInputElement>(null);
  // The field's text before the edit under way; none for a change that
  // announced no edit (an autofill).
  const before = useRef<string | null>(null);
  useEffect(() => {
    input.current?.focus();
  }, []);

  const accept = (field: HTMLInputElement) => {
    const edit = acceptCodeEdit(before.current, field.value, field.selectionEnd ?? field.value.length);
    before.current = null;
    if (edit.value === field.value) return;
    field.value = edit.value;
    field.setSelectionRange(edit.caret, edit.caret);
  };
  const onBeforeInput = (event: InputEvent) => {
    before.current = (event.currentTarget as HTMLInputElement).value;
  };
  // A composition in progress is left alone and taken whole at its end.
  const onInput = (event: Event) => {
    if (!(event as InputEvent).isComposing) accept(event.currentTarget as HTMLInputElement);
  };
  const onCompositionEnd = (event: Event) => {
    before.current = null;
    accept(event.currentTarget as HTMLInputElement);
  };

  return (
    <input
      ref={input}
      class="code-input"
      name="code"
      inputMode="numeric"
      pattern="[0-9]{8}"
      autoComplete="one-time-code"
      enterKeyHint="next"
      required
      onBeforeInput={onBeforeInput}
      onInput={onInput}
      onCompositionEnd={onCompositionEnd}
    />
  );
}
