/// <reference types="vite/client" />

// Set by vite.config.ts from the VERSION_URL build setting.
declare const __VERSION_URL__: string;
