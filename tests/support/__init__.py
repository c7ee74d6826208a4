"""What the tests share: small estimators and data sets, fake engines, the panels' recorder and
the environment of a kernel started by a test."""
