// The page's root component.
export { AppShell as App } from './shell/AppShell';
