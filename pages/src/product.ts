import { path_separator } from './bridge';

export const PRODUCT_NAME = 'Corlix Mail';
export const EXECUTABLE_NAME = 'Corlix Mail.exe';

// Where Finish reads the published version text; a build setting.
export const VERSION_URL: string = __VERSION_URL__;

// A folder and a name, joined with the system's separator. The name is
// appended as it is, whatever the folder ends with.
export function join_path(folder: string, name: string): string {
  return folder + path_separator() + name;
}
