// Every sentence the shell shows that the till's users know by heart lives here, word for word, so
// that screens and tests agree on them. `%s` marks where a value goes (see `fill`).

export function fill(text: string, ...values: string[]): string {
  let i = 0;
  return text.replace(/%s/g, () => values[i++] ?? '');
}

export const S = {
  fallbackError: 'Something went wrong. Please try again.',

  // start-up
  starting: 'Starting Ledgerfoil POS',
  loadingWorkspace: 'Loading your workspace',
  bootstrapFailed: 'Unable to load your workspace. Please try again.',
  offlineWorkspace: 'Ledgerfoil is unreachable, so you are working from this till’s saved workspace.',
  tryAgain: 'Try again',
  signOut: 'Sign out',

  // login
  logIn: 'Log In',
  loginFailed: 'Unable to sign in. Please try again.',
  notVerified: 'Please verify your email before signing in.',

  // verify
  totpTitle: 'Enter authenticator code',
  totpSubtitle: 'Open your authenticator app and enter the 6-digit code to continue.',
  otpTitle: 'Enter verification code',
  otpSubtitleTo: 'We sent a 6-digit code to %s.',
  otpSubtitle: 'Enter the 6-digit code we sent you to continue.',
  invalidCode: 'Invalid code. Please try again.',
  backToLogin: 'Back to login',

  // workspace setup
  useTillFor: 'Use this till for %s',
  tillSetUpFor: 'This till is set up for %s.',
  setupFailed: 'Unable to set up this till. Please try again.',

  // offline PIN sign-in
  pinExpired: 'PIN expired',
  lockedTryLater: 'Locked, try again later',
  manager: 'Manager',
  cashier: 'Cashier',
  cashiersFailed: 'Unable to load offline cashiers.',
  offlineSignIn: 'Offline sign-in',
  hi: 'Hi, %s',
  enterOfflinePin: 'Enter your 6-digit offline PIN.',
  signIn: 'Sign in',
  chooseSomeoneElse: 'Choose someone else',
  incorrectPin: 'Incorrect PIN. Please try again.',
  signedInOffline: 'Signed in offline. Anything that needs Ledgerfoil will wait until you are back online.',

  // back online, expiry
  backOnlineConnected: 'Back online. Your session is connected to Ledgerfoil again.',
  backOnlineSignIn: 'You are back online. Sign in with your email and password to sync this session.',
  sessionExpired: 'Your session has expired. Please sign in again.',

  // lock
  enterPin: 'Enter your PIN',
  unlockAs: 'Unlock the till as %s.',
  offlineUnlock: 'Offline unlock',
  lockF10: 'Lock (F10)',

  // menu
  finishFirst: 'Finish or cancel this first.',

  // notices
  titleError: 'Action failed',
  titleWarning: 'Check this',
  titleInfo: 'Heads up',
  titleSuccess: 'Done',

  // network announcements
  nowOffline: 'You are offline. Actions that need the server will fail until the connection returns.',
  retry: 'Retry',
  restoredSlow: 'Connection restored, but it is slow or unstable.',
  becameSlow: 'The connection is slow or unstable. Actions may take longer than usual.',
  backOnline: 'Back online.',
  stableAgain: 'The connection is stable again.',

  // network and local data panel
  online: 'Online',
  slowNetwork: 'Slow network',
  offline: 'Offline',
  checking: 'Checking…',
  offlineMode: 'Offline mode',
  checkNow: 'Check now',
  syncNow: 'Sync now',
  syncing: 'Syncing…',
  catalogSynced: 'Catalog synced: %s.',
  catalogSyncFailed: 'Unable to sync the catalog.',
  openRegisterForCatalog: 'Open a register to keep its catalog available offline.',
  justNow: 'Just now',
  never: 'Never',
  syncFileSaved: 'Sync file saved with %s.',
  exportFailed: 'Unable to export the sync file.',
  imported: 'Imported %s.',
  syncFileImported: 'Sync file imported.',
  importFailed: 'Unable to import the sync file.',

  // approvals
  registerManager: 'Register manager',
  managersFailed: 'Unable to load register managers.',
  approvedBy: 'Approved by %s',

  // dashboard
  terminalTitle: 'Terminal',
  terminalText: 'Open or resume a register shift and begin selling',
  openBadge: 'OPEN',
  openShiftOn: 'Open shift on %s',
  resumeShift: 'Resume Shift',
  shiftRegisterMissing: 'The register for your open shift could not be found.',
  inUse: 'In use',
  quotesOff: 'Quotes off',
  openShiftFailed: 'Unable to open the shift.',
  noRegisters: 'No active registers. Ask a manager to set one up.',
  cannotSell: ", so this register can't take sales. Ask a manager to enable Quotes.",
  noQuotesReason: 'quotes are not available for this project',
  // terminal
  dashboard: 'Dashboard',
  cartLabel: 'Cart %s',
  newCart: 'New cart',
  deleteCart: 'Delete cart',
  searchPlaceholder: 'Search or scan',
  loadMore: 'Load more',
  noProductMatches: 'No product on this register matches %s',
  notOnTillYet: 'Not on this till yet',
  otherChannel: '%s is on one of your products, but not on this register’s channel',
  addToTill: 'Add to this till',
  sellingPrice: 'Selling price',
  stockHere: 'Stock here',
  cartsFailed: 'Unable to load the carts.',
  emptyCart: 'Scan or search to add items.',
  subtotal: 'Subtotal',
  discount: 'Discount',
  tax: 'Tax',
  adjustments: 'Adjustments',
  total: 'Total',
  pay: 'Pay (F12)',
  selectLineFirst: 'Select a line in the cart first',
  chooseCondition: 'Choose a condition',
  enterQuantity: 'Enter the quantity',
  enterPrice: 'Enter the price',
  add: 'Add',
  cancel: 'Cancel',
  quantity: 'Quantity',
  price: 'Price',
  removeItemTitle: 'Remove this item?',
  deleteCartTitle: 'Delete this cart?',
  clearCartTitle: 'Clear this cart?',
  overrideTitle: 'Override this price?',
  removeAdjustmentTitle: 'Remove this adjustment?',
  resetListPrice: 'Reset to list price',
  priceOverride: 'Price Override',
  setPrice: 'Set price',
  reason: 'Reason',
  tareApplied: 'Tare %s applied',
  code: 'Code: %s',
  promotionCode: 'Promotion code',
  apply: 'Apply',
  salesperson: 'Salesperson',
  priceCheck: 'Price check',
  setAtSale: 'Set at sale',
  noPrice: 'No price',
  all: 'All',
  goods: 'Goods',
  services: 'Services',
  choosePack: 'Choose a pack',
  singleUnit: 'Single unit',

  // payment
  payment: 'Payment',
  methodCash: 'Cash',
  methodCard: 'POS Card',
  methodTransfer: 'Bank Transfer',
  methodStoreCredit: 'Store credit',
  methodOther: 'Other',
  useCredit: 'Use credit',
  amountDue: 'Amount due',
  balance: 'Balance',
  tendered: 'Tendered',
  changeDue: 'Change due',
  addTender: 'Add',
  completeSale: 'Complete sale',
  back: 'Back',
  amountAboveZero: 'Enter an amount greater than zero',
  cannotExceedBalance: '%s cannot exceed the balance of %s',
  storeCreditLeft: 'The customer has %s of store credit left',
  fullyTendered: 'The sale is already fully tendered',
  paymentFailed: 'The payment did not go through.',
  retryPayment: 'Take payment again',
  voidQuote: 'Void quote',
  voidReason: 'Payment not completed at register',
  quoteVoided: 'Quote %s voided.',
  savedSending: 'Saved on this till and sending to Ledgerfoil now.',
  savedOffline: 'Saved on this till. It syncs to Ledgerfoil when the till is back online.',
  saleComplete: 'Sale complete',
  receiptNumber: 'Receipt %s',
  printReceipt: 'Print receipt (P)',
  printFailed: 'Unable to print the receipt.',
  done: 'Done',

  // customer display
  walkIn: 'Walk-in Customer',
  awaitingPayment: 'Awaiting Payment',
  welcome: 'Welcome',
  thankYou: 'Thank you for shopping with us!',
} as const;
