import { act } from '@testing-library/react';

/** Lets every pending answer of the stand-in core arrive. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await act(async () => {});
}
