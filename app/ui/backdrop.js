// The animated backdrop of the dark theme draws into .desk-stage. It is not
// built yet: the dark theme shows its plain night colour and the aurora.
export {};
