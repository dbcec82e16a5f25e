// The shape of one entry of the fake back end's command table, typed by the page's contract.
import type { CommandAnswer, CommandArgs, CommandName } from '../commands';
import type { FakeState } from './state';

// A command's arguments as they arrive: only the contract's keys may be read, and each holds any
// JSON value (or none) until the handler has checked it, as the back end checks what it decodes.
export type WireArgs<C extends CommandName> = { readonly [K in keyof CommandArgs<C>]?: unknown };

export type Handler<C extends CommandName> = (
  state: FakeState,
  args: WireArgs<C>,
) => CommandAnswer<C> | Promise<CommandAnswer<C>>;

export type CommandTable = { readonly [C in CommandName]: Handler<C> };
