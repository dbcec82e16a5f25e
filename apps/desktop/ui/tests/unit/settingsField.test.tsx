import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SettingsField } from '../../src/screens/SettingsField';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// A field whose saved value comes back from the "back end" as the trimmed text.
function Harness({
  onSave,
  validate,
}: {
  onSave: (text: string) => Promise<unknown>;
  validate?: (text: string) => string | null;
}) {
  const [value, setValue] = useState('old');
  return (
    <SettingsField
      label="Name"
      value={value}
      {...(validate ? { validate } : {})}
      onSave={async (text) => {
        await onSave(text);
        setValue(text.trim());
      }}
    />
  );
}

const input = () => screen.getByLabelText('Name') as HTMLInputElement;

describe('SettingsField', () => {
  it('shows Saved for 2.2 s, and typing clears it at once', async () => {
    vi.useFakeTimers();
    render(<Harness onSave={async () => undefined} />);
    fireEvent.change(input(), { target: { value: 'new ' } });
    await act(async () => {
      fireEvent.keyDown(input(), { key: 'Enter' });
    });
    expect(screen.getByText('Saved')).toBeTruthy();
    expect(input().value).toBe('new');
    act(() => vi.advanceTimersByTime(2_199));
    expect(screen.queryByText('Saved')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('Saved')).toBeNull();

    fireEvent.change(input(), { target: { value: 'newer' } });
    await act(async () => {
      fireEvent.blur(input());
    });
    expect(screen.queryByText('Saved')).toBeTruthy();
    fireEvent.change(input(), { target: { value: 'newest' } });
    expect(screen.queryByText('Saved')).toBeNull();
  });

  it('keeps the text and shows the failure; a validation error calls nothing; reverting clears the error', async () => {
    const onSave = vi.fn(async (text: string) => {
      if (text === 'bad') throw { code: 'invalid_settings', message: 'Refused by the back end.', retryable: false };
    });
    render(<Harness onSave={onSave} validate={(text) => (text.includes('!') ? 'No exclamation marks.' : null)} />);
    fireEvent.change(input(), { target: { value: 'hey!' } });
    fireEvent.blur(input());
    expect(screen.getByRole('alert').textContent).toContain('No exclamation marks.');
    expect(onSave).not.toHaveBeenCalled();
    expect(input().getAttribute('aria-invalid')).toBe('true');

    fireEvent.change(input(), { target: { value: 'bad' } });
    await act(async () => {
      fireEvent.blur(input());
    });
    expect(screen.getByRole('alert').textContent).toContain('Refused by the back end.');
    expect(input().value).toBe('bad');

    fireEvent.change(input(), { target: { value: 'old' } });
    fireEvent.blur(input());
    expect(screen.queryByRole('alert')).toBeNull();
    expect(onSave).toHaveBeenCalledTimes(1);
  });

  it('lets Escape travel on when nothing was edited', () => {
    const outer = vi.fn();
    render(
      <div onKeyDown={outer}>
        <Harness onSave={async () => undefined} />
      </div>,
    );
    fireEvent.keyDown(input(), { key: 'Escape' });
    expect(outer).toHaveBeenCalledTimes(1);
    fireEvent.change(input(), { target: { value: 'edited' } });
    fireEvent.keyDown(input(), { key: 'Escape' });
    expect(outer).toHaveBeenCalledTimes(1);
    expect(input().value).toBe('old');
  });
});
