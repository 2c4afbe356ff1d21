// tamrix4
