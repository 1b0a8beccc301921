export function projectVersion(): string;
