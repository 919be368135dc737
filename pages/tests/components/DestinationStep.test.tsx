import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import DestinationStep from '../../src/DestinationStep';
import { argsOf, fakeHost, rejectWith, settle } from './host';

function renderStep(path = 'C:\\Users\\u\\AppData\\Local\\Corlix Mail') {
  const props = { path, onPath: vi.fn(), onBack: vi.fn(), onSubmit: vi.fn() };
  render(<DestinationStep {...props} />);
  return props;
}

describe('DestinationStep', () => {
  it('ends running instances on entry, whatever the answer', async () => {
    const host = fakeHost({ answers: { kill_process: rejectWith('program not found') } });
    const props = renderStep();
    await settle();
    expect(argsOf(host, 'kill_process')).toEqual([{ processName: 'Corlix Mail.exe' }]);
    const field = screen.getByText('📂 C:\\Users\\u\\AppData\\Local\\Corlix Mail');
    // The field may cut a long folder short; its tooltip holds the whole one.
    expect(field.title).toBe('C:\\Users\\u\\AppData\\Local\\Corlix Mail');
    fireEvent.click(screen.getByRole('button', { name: 'Proceed' }));
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(props.onSubmit).toHaveBeenCalledTimes(1);
    expect(props.onBack).toHaveBeenCalledTimes(1);
    expect(props.onPath).not.toHaveBeenCalled();
  });

  // What the picker answers, and the folder that becomes the install folder (undefined: none).
  it.each([
    ['\\', null, undefined],
    ['\\', '', undefined],
    ['\\', 'D:\\Programs', 'D:\\Programs\\Corlix Mail'],
    ['\\', 'D:\\Corlix Mail old', 'D:\\Corlix Mail old'],
    ['\\', 'D:\\corlix mail', 'D:\\corlix mail\\Corlix Mail'],
    ['\\', 'D:\\', 'D:\\\\Corlix Mail'],
    ['/', '/home/u/Apps', '/home/u/Apps/Corlix Mail'],
    ['/', '/opt/Corlix Mail', '/opt/Corlix Mail'],
    ['/', '/home/u/Apps/', '/home/u/Apps//Corlix Mail'],
  ])('separator %j, picked %j: install folder %j', async (separator, picked, expected) => {
    const host = fakeHost({ separator, answers: { 'plugin:dialog|open': picked } });
    const props = renderStep();
    fireEvent.click(screen.getByRole('button', { name: 'Choose another folder' }));
    await settle();
    expect(argsOf(host, 'plugin:dialog|open')).toEqual([{ options: { multiple: false, directory: true } }]);
    if (expected === undefined) expect(props.onPath).not.toHaveBeenCalled();
    else expect(props.onPath.mock.calls).toEqual([[expected]]);
  });

  it('ignores a failed picker', async () => {
    fakeHost({ answers: { 'plugin:dialog|open': rejectWith('dialog.open not allowed') } });
    const props = renderStep();
    fireEvent.click(screen.getByRole('button', { name: 'Choose another folder' }));
    await settle();
    expect(props.onPath).not.toHaveBeenCalled();
  });
});
