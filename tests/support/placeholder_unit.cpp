// Keeps the support library non-empty while the helper files come and go.
namespace kel::test_support { int placeholderUnit = 0; }
