# The project window tests merge, save and reopen brackets through the real
# window several times each; every wait has its own limit in the test, so the
# limit of the whole test only catches what that misses.
set(test_timeout 900)
