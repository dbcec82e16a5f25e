import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SettingsField } from '../../src/screens/SettingsField';
import { useUiStore } from '../../src/stores/uiStore';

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

const download = (state: string) => ({
  operationId: '7',
  kind: 'update',
  serverId: null,
  workshopIds: ['1'],
  state,
  stage: 'downloading',
  message: 'Downloading Workshop mods',
  cancellable: state === 'running',
  progress: [],
  error: null,
});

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

  // The words of a refusal whose cause passes go with the cause, as the page hears of it; the text
  // typed stays, and the same save then goes through.
  it.each([
    {
      name: 'DayZ closes',
      refusal: { code: 'game_running', message: 'Close DayZ before changing mods.', retryable: true },
      before: () => useUiStore.getState().noteOperationEvent(null),
      cause: () => useUiStore.getState().noteSessionEnded(null),
    },
    {
      name: 'the running operation is cancelled',
      refusal: { code: 'operation_busy', message: 'Another operation is running.', retryable: true },
      before: () => useUiStore.getState().setOperation(download('running')),
      cause: () => useUiStore.getState().setOperation(download('cancelled')),
    },
  ])('drops a refusal once $name, keeping the text', async ({ refusal, before, cause }) => {
    useUiStore.setState({ gameRunning: true, gameNews: 1, operation: null });
    before();
    let refuse = true;
    const onSave = vi.fn(async () => {
      if (refuse) throw refusal;
    });
    render(<Harness onSave={onSave} />);
    fireEvent.change(input(), { target: { value: 'new' } });
    await act(async () => {
      fireEvent.blur(input());
    });
    expect(screen.getByRole('alert').textContent).toContain(refusal.message);
    act(cause);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(input().value).toBe('new');
    refuse = false;
    await act(async () => {
      fireEvent.keyDown(input(), { key: 'Enter' });
    });
    expect(onSave).toHaveBeenCalledTimes(2);
    expect(screen.getByText('Saved')).toBeTruthy();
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
