export type StepLabel = 'introduction' | 'destination' | 'installation' | 'summary';

export interface Step {
  title: string;
  label: StepLabel;
}

export const STEPS: readonly Step[] = [
  { label: 'introduction', title: 'Introduction' },
  { label: 'destination', title: 'Destination select' },
  { label: 'installation', title: 'Installation' },
  { label: 'summary', title: 'Summary' },
];
