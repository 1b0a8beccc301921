// The embedded script engine.
