tamrix4
