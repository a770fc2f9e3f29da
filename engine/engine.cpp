// The engine layer's units live in the sources beside this one.
