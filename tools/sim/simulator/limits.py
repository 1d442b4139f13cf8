"""The account's API rate limits: one token bucket per action, shared by every
key pair of the account (the limits are per main account and action).

A bucket holds at most one second of its rate (at least one call) and refills
continuously; a call that finds less than one token is refused and takes
none. The rates can be scaled, so that a few simulated agents stand for a
large fleet against the real limits; a scale of 0 turns the limits off."""

# Calls per second per action, as documented for the DNS API.
RATES = {
    "DescribeDomainRecords": 100.0,
    "DescribeSubDomainRecords": 300.0,
    "UpdateDomainRecord": 60.0,
    "AddDomainRecord": 60.0,
}


class TokenBucket:
    def __init__(self, rate, now):
        self.rate = rate
        self.capacity = max(1.0, rate)
        self.tokens = self.capacity
        self.stamp = now

    def take(self, now):
        """True when a token was there (and is now used up)."""
        self.tokens = min(self.capacity, self.tokens + (now - self.stamp) * self.rate)
        self.stamp = now
        if self.tokens < 1.0:
            return False
        self.tokens -= 1.0
        return True


class Limits:
    """Not thread-safe: called with the simulator's state lock held."""

    def __init__(self, scale, now):
        self.scale = 0.0
        self.buckets = {}
        self.set_scale(scale, now)

    def set_scale(self, scale, now):
        """Full buckets at the new rates."""
        if scale < 0:
            raise ValueError("rate_scale must be 0 (no limits) or more")
        self.scale = float(scale)
        self.buckets = {action: TokenBucket(rate * self.scale, now)
                        for action, rate in RATES.items()} if self.scale > 0 else {}

    def allow(self, action, now):
        bucket = self.buckets.get(action)
        return bucket is None or bucket.take(now)

    def rates(self):
        """The limits in force, calls per second per action ({} when off)."""
        return {action: bucket.rate for action, bucket in self.buckets.items()}
