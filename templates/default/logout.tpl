||set||title||Logged out||
||include||head.inc||
<body>
<main id="main">
<h1>You are logged out</h1>
||ifdef||pre_error||
<p class="error">||pre_error||</p>
||endif||
<p>Thank you for using ||product||. Close the browser window if others use this device.</p>
<p><a href="||action||?cmd=flogin">Log in again</a></p>
</main>
||include||foot.inc||
