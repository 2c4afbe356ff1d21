// scramble
