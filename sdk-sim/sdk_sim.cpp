// simulated SDK
